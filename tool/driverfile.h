// The embedded driver file: written into the system drivers folder before library start, removed
// again (and an earlier file of that name put back) after library stop.
#pragma once
#include "hwatypes.h"

// File name of the embedded driver and the program resource that carries it.
#define DRIVER_FILE_NAME u"kzpw64e.sys"
#define DRIVER_RESOURCE_TYPE u"DRIVER"
#define DRIVER_RESOURCE_ID 129u
// Prefix of the temporary name an earlier driver file is moved to.
#define DRIVER_TEMP_PREFIX u"TMP"

// Writes the embedded driver to "<system directory>\drivers\kzpw64e.sys", moving an earlier file
// of that name aside first. TRUE when the driver file was written; on any failure an earlier file
// is back under its own name (or, if even that fails, its temporary name is reported).
BOOLEAN InstallDriver(void);

// Deletes the written driver file (when the driver was to be installed) and moves an earlier file
// back under its name. The result of that move (non-zero on success), or 0 when nothing had been
// moved aside.
BOOL _RestoreDriverFile(void);

// Forgets what InstallDriver did, as at program start (tests run the tool more than once).
void _ResetDriverFileState(void);
