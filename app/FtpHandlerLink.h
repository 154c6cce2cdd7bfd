#pragma once

class NCommandLink;

// The application menu's and the preferences' switch: 1 makes this application the desktop's default
// handler of ftp links, 0 takes its own entry away so that the desktop's previous choice applies again.
NCommandLink* DefaultFtpHandlerLink();
