#pragma once
// Everything a host compiles against.

#include "vomsa/Export.h"
#include "vomsa/HostEnv.h"
#include "vomsa/QrCode.h"
#include "vomsa/Message.h"
#include "vomsa/Services.h"
#include "vomsa/VomsaCm.h"
#include "vomsa/Account.h"
#include "vomsa/Dialogs.h"
