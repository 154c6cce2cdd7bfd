#pragma once
// The script commands of kestrow-script, and the droplet: the same program started as kestrow-droplet.
//   upload|download|browse|version [--index KEY] [--host URL] [--bookmark NAME] [--folder PATH] [ELEMENT...]
// Each command is one event to the running Kestrow; what it logged for a failed request is printed, and the
// program then exits with 1. The droplet first marks the next window as its own and starts Kestrow as its
// child when none runs.

#include <QByteArray>
#include <QList>

// args: the command line after the program name, as the bytes it was given in.
int RunScriptCommand(const QList<QByteArray>& args, bool droplet);
