// The embedded driver file: install and restore.
#include "driverfile.h"

#include <cstdio>
#include <string>

#include "hwahost/host.h"
#include "options.h"
#include "output.h"

namespace {

// Room for a path, as the system's path calls use it.
constexpr std::uint32_t kPathSize = 260;
constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

char16_t g_DriverPath[kPathSize];    // "<system directory>\drivers\kzpw64e.sys"
char16_t g_DriversFolder[kPathSize]; // "<system directory>\drivers\"
char16_t g_TempName[kPathSize];      // where an earlier driver file was moved to
u8 g_MovedAside = 0;                 // an earlier file is under g_TempName

// Paths go to the console and the log as UTF-8.
std::string Utf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p != 0; ++p) {
        std::uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Appends 'tail' to 'text' within kPathSize characters; FALSE when it does not fit.
BOOLEAN Append(char16_t* text, const char16_t* tail) {
    std::size_t length = std::char_traits<char16_t>::length(text);
    for (; *tail != 0; ++tail) {
        if (length + 1 >= kPathSize) {
            return FALSE;
        }
        text[length++] = *tail;
    }
    text[length] = 0;
    return TRUE;
}

// The drivers folder and the driver path from the system directory.
BOOLEAN BuildDriverPaths(void) {
    g_DriversFolder[0] = 0;
    g_DriverPath[0] = 0;
    const std::uint32_t length = hwahost::fs::GetSystemDirectoryW(g_DriversFolder, kPathSize);
    if (length == 0 || length >= kPathSize) {
        g_DriversFolder[0] = 0;
        return FALSE;
    }
    if (!Append(g_DriversFolder, u"\\drivers\\")) {
        return FALSE;
    }
    std::char_traits<char16_t>::copy(g_DriverPath, g_DriversFolder,
                                     std::char_traits<char16_t>::length(g_DriversFolder) + 1);
    return Append(g_DriverPath, DRIVER_FILE_NAME);
}

// Moves the earlier driver file back under its own name. When that fails the user is told where
// the earlier file is, so that it is never silently left under its temporary name.
BOOL PutEarlierFileBack(void) {
    if (!g_MovedAside) {
        return 0;
    }
    const BOOL moved = hwahost::fs::MoveFile(g_TempName, g_DriverPath) ? 1 : 0;
    if (!moved) {
        ErrorPrint("Cannot restore driver file %s: the earlier file is kept as %s\n",
                   Utf8(g_DriverPath).c_str(), Utf8(g_TempName).c_str());
    }
    g_MovedAside = 0;
    return moved;
}

} // namespace

BOOLEAN InstallDriver(void) {
    if (!BuildDriverPaths()) {
        ErrorPrint("Cannot copy driver file: aborting.\n");
        return FALSE;
    }
    LogPrint("InstallDriver: Testing for existence of driver %s\n", Utf8(g_DriverPath).c_str());

    // Any file of that name counts, also one this user cannot read.
    if (hwahost::fs::GetFileAttributes(g_DriverPath) != kInvalidFileAttributes) {
        LogPrint("InstallDriver: File exists, try to rename it\n");
        // The temporary-name service creates an empty file of the name it hands out.
        if (hwahost::fs::GetTempFileName(g_DriversFolder, DRIVER_TEMP_PREFIX, 0, g_TempName) == 0) {
            const unsigned error = hwahost::GetLastError();
            ErrorPrint("Cannot copy driver file: aborting %08X\n", error);
            LogPrint("Error: Couldn't get temp file name %08X\n", error);
            return FALSE;
        }
        hwahost::fs::DeleteFile(g_TempName);
        if (!hwahost::fs::MoveFile(g_DriverPath, g_TempName)) {
            ErrorPrint("Cannot move old driver file: aborting %08X\n", (unsigned)hwahost::GetLastError());
            return FALSE;
        }
        g_MovedAside = 1;
    }

    const hwahost::Handle resource = hwahost::res::Find(DRIVER_RESOURCE_TYPE, DRIVER_RESOURCE_ID);
    const std::uint8_t* image = nullptr;
    std::uint32_t imageSize = 0;
    if (resource == hwahost::kNull || !hwahost::res::Load(resource, &image, &imageSize) || image == nullptr) {
        // Without the image there is nothing sound to write.
        ErrorPrint("Cannot copy driver file: aborting.\n");
        if (resource != hwahost::kNull) {
            hwahost::res::Free(resource);
        }
        PutEarlierFileBack();
        return FALSE;
    }

    LogPrint("InstallDriver: Writing driver file %s\n", Utf8(g_DriverPath).c_str());
    std::FILE* file = hwahost::fs::OpenFileW(g_DriverPath, "wb");
    if (file == nullptr) {
        ErrorPrint("Cannot copy driver file: aborting.\n");
        hwahost::res::Free(resource);
        PutEarlierFileBack();
        return FALSE;
    }
    const std::size_t written = std::fwrite(image, 1, imageSize, file);
    const bool closed = std::fclose(file) == 0;
    hwahost::res::Free(resource);
    if (written != imageSize || !closed) {
        // A partly written driver must not count as installed.
        ErrorPrint("Cannot copy driver file: aborting.\n");
        hwahost::fs::DeleteFile(g_DriverPath);
        PutEarlierFileBack();
        return FALSE;
    }
    return TRUE;
}

BOOL _RestoreDriverFile(void) {
    if (g_DriverPath[0] == 0) {
        BuildDriverPaths();
    }
    if (g_ToolSettings.bInstallDriver) {
        LogPrint("Deleting file %s\n", Utf8(g_DriverPath).c_str());
        hwahost::fs::DeleteFile(g_DriverPath);
    }
    if (g_MovedAside) {
        LogPrint("Restoring file %s\n", Utf8(g_TempName).c_str());
        return PutEarlierFileBack();
    }
    return 0;
}

void _ResetDriverFileState(void) {
    g_DriverPath[0] = 0;
    g_DriversFolder[0] = 0;
    g_TempName[0] = 0;
    g_MovedAside = 0;
}
