// The album's picture as the PNG that ripped files embed, made by the picture module
// (libtunoractl_picture.so). Only a rip loads it: the module links QtGui, whose loading
// (with the graphics libraries below it) would otherwise cost every command of tunoractl
// most of its start-up.
#pragma once

#include "cd/FlacWriter.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

// The module's one function: picture from the BMP file image bmp (Data empty: none).
using TFlacPictureFunction = void(const std::string& bmp, TFlacPicture& picture);
inline constexpr const char* FlacPictureModule = "libtunoractl_picture.so";
inline constexpr const char* FlacPictureSymbol = "TunoraFlacPictureOfBitmap";

// The module's function, loaded from the first of folders that holds the module;
// std::runtime_error naming it when none does. The module stays loaded.
inline TFlacPictureFunction* LoadFlacPictureFunction(const std::vector<std::string>& folders) {
    std::string failure = "no folder to look in";
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + FlacPictureModule;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = ::dlerror();
            failure = error ? error : path;
            continue;
        }
        if (void* function = ::dlsym(module, FlacPictureSymbol))
            return reinterpret_cast<TFlacPictureFunction*>(function);
        failure = path + " has no " + FlacPictureSymbol;
        ::dlclose(module);
    }
    throw std::runtime_error(std::string("cannot load the picture module ") + FlacPictureModule +
                             " (" + failure + ")");
}
