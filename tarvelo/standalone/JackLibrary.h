#pragma once

#include <dlfcn.h>
#include <jack/jack.h>

namespace qv
{

/** The few libjack calls the standalone makes beside JUCE's JACK device,
    loaded at run time as JUCE loads the library, so the application starts
    where JACK is not installed. A call the library lacks stays null: each
    user checks the ones it needs. */
class JackLibrary
{
public:
    JackLibrary() : handle (dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL))
    {
        if (handle == nullptr)
            return;
        open = reinterpret_cast<decltype (open)> (dlsym (handle, "jack_client_open"));
        close = reinterpret_cast<decltype (close)> (dlsym (handle, "jack_client_close"));
        getPorts = reinterpret_cast<decltype (getPorts)> (dlsym (handle, "jack_get_ports"));
        portByName = reinterpret_cast<decltype (portByName)> (dlsym (handle, "jack_port_by_name"));
        renamePort = reinterpret_cast<decltype (renamePort)> (dlsym (handle, "jack_port_rename"));
        freeList = reinterpret_cast<decltype (freeList)> (dlsym (handle, "jack_free"));
    }

    ~JackLibrary()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    JackLibrary (const JackLibrary&) = delete;
    JackLibrary& operator= (const JackLibrary&) = delete;

    jack_client_t* (*open) (const char*, jack_options_t, jack_status_t*, ...) = nullptr;
    int (*close) (jack_client_t*) = nullptr;
    const char** (*getPorts) (jack_client_t*, const char*, const char*, unsigned long) = nullptr;
    jack_port_t* (*portByName) (jack_client_t*, const char*) = nullptr;
    int (*renamePort) (jack_client_t*, jack_port_t*, const char*) = nullptr;
    void (*freeList) (void*) = nullptr;

private:
    void* handle = nullptr;
};

} // namespace qv
