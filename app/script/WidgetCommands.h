#pragma once
// The requests a desktop widget and an upload-items sender make, from the command line.

// kestrow-script widget-upload [options] FILE...: the exit status is the answer code (0 or 4).
int RunWidgetUpload(int argc, char** argv);
// kestrow-script upload-items (options | --plist FILE): prints the answer's codes.
int RunUploadItems(int argc, char** argv);
