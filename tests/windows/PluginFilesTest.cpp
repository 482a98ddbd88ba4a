// What Windows itself reads from the two plug-in files: the VST3 file names
// its maker, product and version in its version resource; the CLAP file has none.

#include <gtest/gtest.h>

#include "../host/support/WindowsApi.h"

#include <string>
#include <vector>

namespace
{

// Returns the file's raw version block for VerQueryValueA to search. A zero size and a failed read
// both give an empty vector, so callers check empty() before querying.
std::vector<char> versionResource (const char* path)
{
    DWORD ignored = 0;
    const auto size = GetFileVersionInfoSizeA (path, &ignored);
    std::vector<char> data (size);
    if (size == 0 || ! GetFileVersionInfoA (path, 0, size, data.data()))
        data.clear();
    return data;
}

std::string stringValue (std::vector<char>& resource, const std::string& name)
{
    void* value = nullptr;
    UINT length = 0;
    // The key selects the string table for US English (0409) in Unicode (04B0, code page 1200);
    // strings stored under another language or code page are not found and give an empty result.
    const auto key = "\\StringFileInfo\\040904B0\\" + name;
    if (! VerQueryValueA (resource.data(), key.c_str(), &value, &length) || length == 0)
        return {};
    // The pointer leads into the resource's own buffer, so the text is copied out into the
    // returned string.
    return static_cast<const char*> (value);
}

} // namespace

TEST (PluginFiles, Vst3VersionResourceNamesMakerProductAndVersion)
{
    auto resource = versionResource (SORBANE_VST3_MODULE_FILE);
    ASSERT_FALSE (resource.empty()) << "no version resource in " << SORBANE_VST3_MODULE_FILE;

    const struct
    {
        const char* name;
        const char* value;
    } fields[] = {
        {"CompanyName", "Velmora"},
        {"FileDescription", "Velmora Sorbane"},
        {"ProductName", "Velmora Sorbane"},
        {"FileVersion", "1.40.8"},
        {"ProductVersion", "1.40.8"},
    };

    for (const auto& field : fields)
        EXPECT_EQ (stringValue (resource, field.name), field.value) << field.name;

    // The numeric version, which Windows compares when it replaces a file.
    void* value = nullptr;
    UINT length = 0;
    // The root block "\\" holds the fixed binary header, again inside the resource's buffer, so
    // the vector must outlive the reference below.
    ASSERT_TRUE (VerQueryValueA (resource.data(), "\\", &value, &length));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*> (value);
    // MAKELONG takes the low word first: 1.40 is major 1 in the high word and minor 40 in the low,
    // 0x00010028.
    EXPECT_EQ (fixed.dwFileVersionMS, MAKELONG (40, 1));
    EXPECT_EQ (fixed.dwFileVersionLS, MAKELONG (0, 8));
    EXPECT_EQ (fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ (fixed.dwProductVersionLS, fixed.dwFileVersionLS);
    EXPECT_EQ (fixed.dwFileType, static_cast<DWORD> (VFT_DLL));
}

TEST (PluginFiles, ClapFileHasNoVersionResource)
{
    EXPECT_TRUE (versionResource (SORBANE_CLAP_FILE).empty());
}
