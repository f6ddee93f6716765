// Resource identifiers shared by nubrik.rc and the code.
#ifndef NUBRIK_RESOURCE_H
#define NUBRIK_RESOURCE_H

#define IDD_SETTINGS 101
#define IDC_EDIT_CFG 1001
#define IDC_LOAD_CFG 1002
#define IDC_WAIT_MS 1003
#define IDC_LOAD_REPORT 1004
#define IDC_SERVE_STATUS 1005

#endif
