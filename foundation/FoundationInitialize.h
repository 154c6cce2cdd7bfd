#pragma once
// What the foundation prepares once per process before any command runs: the shared text converters and the
// status texts the transfers put in front of a file's name. The application calls FoundationInitialize()
// at start and FoundationTerminate() at its end; test programs call FoundationInitialize() in their set-up.

#include "foundation/strings/CString.h"

// "StatASCII" (text mode), "StatBINAR" (binary), "StatMACBI" (MacBinary), "StatCOMBI" (joining the parts of
// a segmented download). Empty until FoundationInitialize() loads them; only read afterwards.
extern CString gStatASCII;
extern CString gStatBINAR;
extern CString gStatMACBI;
extern CString gStatCOMBI;

// Safe to call more than once and from any thread; later calls do nothing.
void FoundationInitialize();
// Disposes of the shared converters.
void FoundationTerminate();
