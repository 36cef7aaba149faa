#pragma once
// Resource and control ids of Fetchwell.exe's dialogs (fetchwell.rc), shared
// by the window code and the resource compiler.

#define IDI_FETCHWELL 128
#define IDR_LICENSES 129

#define IDD_MAIN 101
#define IDD_SPLASH 102
#define IDD_SERVER_SELECT 103
#define IDD_LICENSES 104
#define IDD_RESTORE 105

// The main window.
#define IDC_FOLDER 1001
#define IDC_BROWSE 1002
#define IDC_FOLDER_STATUS 1003
#define IDC_PRODUCT1 1004
#define IDC_PRODUCT2 1005
#define IDC_VERSION_LABEL 1006
#define IDC_VERSION 1007
#define IDC_BETA 1008
#define IDC_BUILD 1010
#define IDC_CONFIG_LABEL 1011
#define IDC_CONFIG 1012
#define IDC_DESKTOP_SHORTCUT 1013
#define IDC_RUN_WHEN_FINISHED 1014
#define IDC_LOG 1015
#define IDC_PROGRESS 1016
#define IDC_PROGRESS_TEXT 1017
#define IDC_BUILD_GROUP 1020
#define IDC_INSTALL_GROUP 1021
#define IDC_LICENSES 1024
#define IDC_RESTORE 1026
#define IDC_FOLDER_LABEL 1027
#define IDC_PROGRAM_LABEL 1028

// The splash, the server choice, the licences and the restore window.
#define IDC_SPLASH_STATUS 1018
#define IDC_SPLASH_CANCEL 1019
#define IDC_SERVER_MESSAGE 1022
#define IDC_SERVER_LIST 1023
#define IDC_SERVER_TYPED_LABEL 1032
#define IDC_SERVER_TYPED 1033
#define IDC_LICENSE_TEXT 1025
#define IDC_RESTORE_MESSAGE 1030
#define IDC_BACKUP_LIST 1031
