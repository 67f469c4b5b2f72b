#pragma once
// Everything a host compiles against.

#include "vomsa/Export.h"
#if __has_include("vomsa/HostEnv.h")
#include "vomsa/HostEnv.h"
#endif
#if __has_include("vomsa/Codecs.h")
#include "vomsa/Codecs.h"
#endif
#if __has_include("vomsa/QrCode.h")
#include "vomsa/QrCode.h"
#endif
#include "vomsa/Message.h"
#include "vomsa/Services.h"
#include "vomsa/VomsaCm.h"
#include "vomsa/Account.h"
#if __has_include("vomsa/Skin.h")
#include "vomsa/Skin.h"
#endif
#if __has_include("vomsa/Dialogs.h")
#include "vomsa/Dialogs.h"
#endif
