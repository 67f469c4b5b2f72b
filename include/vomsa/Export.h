#pragma once
// Declarations shared by vomsa.dll and the hosts that link it.
//
// MinGW only: every class header includes this one. The classes follow the
// C++ ABI of MinGW-w64's g++ (names, layouts, exceptions); MSVC and clang-cl
// cannot link them. Hosts built with those use the C interface
// (vomsa/VomsaC.h) or its header-only C++ layer (vomsa/VomsaCpp.h).
#if defined(_MSC_VER) && !defined(VOMSA_BUILD)
#error \
    "vomsa: the class interface is for MinGW hosts only; with MSVC or clang-cl include vomsa/VomsaC.h or vomsa/VomsaCpp.h"
#endif

#if defined(VOMSA_BUILD)
#define VOMSA_API __declspec(dllexport)
#else
#define VOMSA_API __declspec(dllimport)
#endif
