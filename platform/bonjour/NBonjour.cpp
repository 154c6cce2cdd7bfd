// Until the network-service browser is there, a search finds nothing.

#include "platform/bonjour/NBonjour.h"

struct NBonjour::Impl {};

NBonjour::NBonjour() = default;

NBonjour::~NBonjour() = default;

void NBonjour::SearchForServicesOfType(const QString& type, void* userData) {
    iServiceType = type;
    iUserData = userData;
}

void NBonjour::Stop() {
    iServiceType.clear();
}

void NBonjour::Terminate() {
    Stop();
    iDelegate = nullptr;
}
