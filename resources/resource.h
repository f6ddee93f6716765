// Resource identifiers shared by nubrik.rc and the code.
#ifndef NUBRIK_RESOURCE_H
#define NUBRIK_RESOURCE_H

#define IDD_SETTINGS 101
#define IDC_EDIT_CFG 1001
#define IDC_LOAD_CFG 1002
#define IDC_WAIT_MS 1003

// The one place the version lives.
#define NUBRIK_VERSION_BINARY 0, 1, 45, 0
#define NUBRIK_VERSION_STRING "0, 1, 45, 0"

#endif
