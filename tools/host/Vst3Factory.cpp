/*
 * Inspects a VST3 module without a hosting framework. It loads the bundle's binary with dlopen and
 * records which of five known entry points it exports. It then calls ModuleEntry, gets the factory
 * from GetPluginFactory and copies the fixed-size text fields of the factory and of each class
 * into std::string. The calls keep a strict order: entry before the factory, release of each
 * interface before ModuleExit, and ModuleExit before dlclose, so no module code runs after it has
 * been told to exit.
 */
#include "Vst3Factory.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <dlfcn.h>

namespace
{
    using GetFactoryFunction = Steinberg::IPluginFactory* (*)();
    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*)();

    std::string fromFixed (const char* text, size_t capacity)
    {
        // The SDK's text fields are fixed arrays that need not end in a null. strnlen stops at the
        // array's end, so a full field is read without running past it.
        return std::string (text, strnlen (text, capacity));
    }
}

std::string vst3BinaryPath (const std::string& bundlePath)
{
    const auto slash = bundlePath.find_last_of ('/');
    // Only the last path component names the binary. For example, /x/Foo.vst3 gives Foo.vst3, then
    // Foo, then /x/Foo.vst3/Contents/x86_64-linux/Foo.so. A name without ".vst3" is kept whole,
    // because substr with npos takes the rest.
    auto stem = bundlePath.substr (slash == std::string::npos ? 0 : slash + 1);
    stem = stem.substr (0, stem.rfind (".vst3"));
    return bundlePath + "/Contents/x86_64-linux/" + stem + ".so";
}

std::string vst3SdkVersionString()
{
    return kVstVersionString;
}

bool readVst3Factory (const std::string& bundlePath, Vst3FactoryInfo& info, std::string& error)
{
    const auto binary = vst3BinaryPath (bundlePath);
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than
    // during a later call. RTLD_LOCAL keeps the module's symbols out of later lookups.
    void* module = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        error = dlerror();
        return false;
    }

    // These are recorded before anything is called, so the list is filled even when the entry
    // below fails.
    for (const char* symbol : { "GetPluginFactory", "ModuleEntry", "ModuleExit", "bundleEntry", "bundleExit" })
        if (dlsym (module, symbol) != nullptr)
            info.exportedEntryPoints.emplace_back (symbol);

    auto entry = reinterpret_cast<ModuleEntryFunction> (dlsym (module, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitFunction> (dlsym (module, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (module, "GetPluginFactory"));
    // ModuleEntry receives the dlopen handle. When entry fails or a symbol is missing, the module
    // is closed without calling ModuleExit.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (module))
    {
        error = "the module's entry points are missing or its entry failed";
        dlclose (module);
        return false;
    }

    bool ok = false;
    if (auto* factory = getFactory())
    {
        Steinberg::PFactoryInfo factoryInfo;
        factory->getFactoryInfo (&factoryInfo);
        info.vendor = fromFixed (factoryInfo.vendor, sizeof (factoryInfo.vendor));
        info.url = fromFixed (factoryInfo.url, sizeof (factoryInfo.url));
        info.email = fromFixed (factoryInfo.email, sizeof (factoryInfo.email));
        info.flags = factoryInfo.flags;

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // IPluginFactory2 is needed for PClassInfo2, which carries subcategories and versions. A
        // successful queryInterface adds a reference, which release below gives back.
        if (factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)) == Steinberg::kResultOk
            && factory2 != nullptr)
        {
            for (Steinberg::int32 index = 0; index < factory2->countClasses(); ++index)
            {
                Steinberg::PClassInfo2 raw;
                // Classes the factory cannot describe are skipped, so classes may hold fewer
                // entries than countClasses.
                if (factory2->getClassInfo2 (index, &raw) != Steinberg::kResultOk)
                    continue;
                Vst3ClassInfo cls;
                // The class ID is copied byte for byte, in the order the SDK stores it.
                std::copy (std::begin (raw.cid), std::end (raw.cid), cls.classId.begin());
                cls.cardinality = raw.cardinality;
                cls.category = fromFixed (raw.category, sizeof (raw.category));
                cls.name = fromFixed (raw.name, sizeof (raw.name));
                cls.classFlags = raw.classFlags;
                cls.subCategories = fromFixed (raw.subCategories, sizeof (raw.subCategories));
                cls.vendor = fromFixed (raw.vendor, sizeof (raw.vendor));
                cls.version = fromFixed (raw.version, sizeof (raw.version));
                cls.sdkVersion = fromFixed (raw.sdkVersion, sizeof (raw.sdkVersion));
                info.classes.push_back (cls);
            }
            factory2->release();
            ok = true;
        }
        else
        {
            error = "the factory does not offer IPluginFactory2";
        }
        factory->release();
    }
    else
    {
        error = "GetPluginFactory returned null";
    }

    // Reached on every path after a successful entry, whether or not the factory could be read.
    exit();
    dlclose (module);
    return ok;
}
