#pragma once
// The window layer in one include.
#include "framework/AfxApp.h"
#include "framework/AfxCtrl.h"
#include "framework/AfxDialog.h"
#include "framework/AfxGdi.h"
#include "framework/AfxImageList.h"
#include "framework/AfxMsgMap.h"
#include "framework/AfxObject.h"
#include "framework/AfxString.h"
#include "framework/AfxTypes.h"
#include "framework/AfxWnd.h"
