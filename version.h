#pragma once
// The one version of the project: both DLLs' version resources
// (versioninfo.rc), the SDK archive and its packages (sdk/) read it here.
#define VOMSA_VERSION_MAJOR 1
#define VOMSA_VERSION_MINOR 0
#define VOMSA_VERSION_PATCH 0
#define VOMSA_VERSION_TEXT "1.0.0"
