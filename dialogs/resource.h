#pragma once
// Dialog template and control ids of the library's own resources.

#define IDD_UPDATE 160
#define IDD_RENEWQR 1002
#define IDD_USER 1004
#define IDD_VLOGINUP 1006
#define IDD_VREGUP 1008
#define IDD_VUINFO 1010
#define IDD_VLOGINQR 1012
#define IDD_BUSY 1014

// Shared by several templates.
#define IDC_SBTN_CLOSE 1000
#define IDC_BACK 1003

// Update dialog.
#define IDC_DOWNLOAD 1029
#define IDC_UPDATE_MSG 1030

// Busy dialog.
#define IDC_BUSY_ANIM 1050
#define IDC_BUSY_CLOSE 1062

// Sign-in view.
#define IDC_LOGIN_NAME_LABEL 1041
#define IDC_LOGIN_PWD_LABEL 1042
#define IDC_LOGIN_NAME 1045
#define IDC_LOGIN_PWD 1046
#define IDC_LOGIN_SUBMIT 1047
#define IDC_LOGIN_REGLINK 1048
#define IDC_LOGIN_AUTO 1049
#define IDC_LOGIN_REMEMBER 1050
#define IDC_LOGIN_QR 1064
#define IDC_LOGIN_SEPARATOR 1070

// Registration view.
#define IDC_REG_NAME_LABEL 1041
#define IDC_REG_PWD_LABEL 1042
#define IDC_REG_CONFIRM 1044
#define IDC_REG_NAME 1045
#define IDC_REG_PWD 1046
#define IDC_REG_INVITER 1047
#define IDC_REG_CONFIRM_LABEL 1049
#define IDC_REG_SUBMIT 1050
#define IDC_REG_HAS_INVITER 1052

// User information view.
#define IDC_UI_NAME 1041
#define IDC_UI_LEVEL 1042
#define IDC_UI_START 1043
#define IDC_UI_REMAIN 1044
#define IDC_UI_ENO 1045
#define IDC_UI_NAME_CAPTION 1050
#define IDC_UI_LEVEL_CAPTION 1051
#define IDC_UI_START_CAPTION 1053
#define IDC_UI_REMAIN_CAPTION 1054
#define IDC_UI_LOGOUT 1056
#define IDC_UI_BECOME_MEMBER 1057
#define IDC_UI_ENO_CAPTION 1061
#define IDC_UI_CLOSE 1062
#define IDC_UI_NONMEMBER 1073
#define IDC_UI_IDENTITY 1074

// QR sign-in view.
#define IDC_QR_HINT 1104
#define IDC_QR_CODE 1105  // made at run time over the code

// Renewal dialog.
#define IDC_RNW_YEARLY 1107
#define IDC_RNW_MONTHLY 1108
#define IDC_RNW_YEARLY_PRICE 1109
#define IDC_RNW_MONTHLY_PRICE 1110
#define IDC_RNW_NOTE1 1111
#define IDC_RNW_NOTE2 1112
#define IDC_RNW_CODE 1113  // made at run time over the code
