/*
 * Announcing the computer-to-computer server does nothing here, whatever port is passed.
 */
#include "window/NMain.h"

void NMain::AnnounceCtCServer(int) {}
