#pragma once
// The main window's own images, painted once and registered by name: the tab button pieces, the main
// progress tiles, the stop and disconnect images and the computer icon.

// Safe to call more than once; later calls do nothing. Needs a QGuiApplication.
void RegisterWindowImages();
