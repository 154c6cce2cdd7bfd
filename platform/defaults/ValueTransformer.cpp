/*
 * Keeps the process-wide table of value transformers by name behind one mutex, so registering and
 * looking up may happen on any thread; looking up a name never registered gives an empty pointer.
 */
#include "platform/defaults/ValueTransformer.h"

#include <QHash>

#include <mutex>

namespace {
std::mutex gLock;
QHash<QString, std::shared_ptr<ValueTransformer>>& Registry() {
    static QHash<QString, std::shared_ptr<ValueTransformer>> registry;
    return registry;
}
} // namespace

void ValueTransformer::SetValueTransformer(const QString& name,
                                           std::shared_ptr<ValueTransformer> transformer) {
    std::lock_guard<std::mutex> g(gLock);
    // Passing a null transformer removes the name rather than storing an empty entry.
    if (transformer)
        Registry().insert(name, std::move(transformer));
    else
        Registry().remove(name);
}

std::shared_ptr<ValueTransformer> ValueTransformer::ValueTransformerForName(const QString& name) {
    std::lock_guard<std::mutex> g(gLock);
    return Registry().value(name);
}
