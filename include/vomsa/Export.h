#pragma once
// Declarations shared by vomsa.dll and the hosts that link it.

#if defined(VOMSA_BUILD)
#define VOMSA_API __declspec(dllexport)
#else
#define VOMSA_API __declspec(dllimport)
#endif
