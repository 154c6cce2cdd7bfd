#pragma once
// The disc layout built by libisofs, apart from libburn: the two libraries' headers declare libburn's byte
// source in different namespaces and cannot meet in one file.

#include "platform/discrecording/DiscRecording.h"

#include <QStringList>

// Serialised by the recording service's lock, like every call below.
bool DRInitLayoutLibrary(QStringList* messages);
// libisofs's queued complaints, oldest first.
void DRTakeLayoutMessages(QStringList* messages);
// The track's image as libburn's struct burn_source (the caller frees it with burn_source_free); nullptr
// with the reasons in messages.
void* DRMakeImageSource(const DRTrack& track, QStringList* messages);
