#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** What a VST3 module's factory says about itself and its classes, read through the raw SDK interfaces. */
struct Vst3ClassInfo
{
    std::array<std::uint8_t, 16> classId {};
    std::int32_t cardinality = 0;
    std::string category;
    std::string name;
    std::uint32_t classFlags = 0;
    std::string subCategories;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
};

struct Vst3FactoryInfo
{
    std::string vendor;
    std::string url;
    std::string email;
    std::int32_t flags = 0;
    std::vector<Vst3ClassInfo> classes;
    std::vector<std::string> exportedEntryPoints; // of GetPluginFactory, ModuleEntry, ModuleExit, bundleEntry, bundleExit
};

/** Loads the bundle's binary with the dynamic loader, calls its entry point, reads the factory and unloads it.
    Returns false and sets error when the module cannot be loaded. */
bool readVst3Factory (const std::string& bundlePath, Vst3FactoryInfo& info, std::string& error);

/** The path of the x86-64 Linux binary inside a bundle. */
std::string vst3BinaryPath (const std::string& bundlePath);

/** The SDK version string of the headers this host was built with. */
std::string vst3SdkVersionString();
