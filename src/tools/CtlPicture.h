// The picture module (libtunoractl_picture.so): the album's picture as the PNG that ripped
// files embed, and a downloaded cover as the album's bitmap. Only the commands that convert
// pictures load it: the module links QtGui, whose loading (with the graphics libraries below
// it) would otherwise cost every command of tunoractl most of its start-up.
#pragma once

#include "cd/FlacWriter.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

// Picture from the BMP file image bmp (Data empty: none).
using TFlacPictureFunction = void(const std::string& bmp, TFlacPicture& picture);
// A problem with a picture's size ("" when none), as the editors judge pictures.
using TPictureSizeCheck = std::string(int width, int height, std::size_t bmpBytes);
// An image file (JPEG, PNG, ...) as a bitmap with its transparent parts on white, its size
// checked before and after decoding; false with error when it cannot be used.
using TCoverBitmapFunction = bool(const std::string& image, TPictureSizeCheck* check,
                                  std::string& bmp, std::string& error);
inline constexpr const char* FlacPictureModule = "libtunoractl_picture.so";
inline constexpr const char* FlacPictureSymbol = "TunoraFlacPictureOfBitmap";
inline constexpr const char* CoverBitmapSymbol = "TunoraCoverBitmapOfImage";

// A function of the module, loaded from the first of folders that holds the module;
// std::runtime_error naming it when none does. The module stays loaded.
template <class TFunction>
TFunction* LoadPictureModuleFunction(const std::vector<std::string>& folders, const char* symbol) {
    std::string failure = "no folder to look in";
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + FlacPictureModule;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* error = ::dlerror();
            failure = error ? error : path;
            continue;
        }
        if (void* function = ::dlsym(module, symbol))
            return reinterpret_cast<TFunction*>(function);
        failure = path + " has no " + symbol;
        ::dlclose(module);
    }
    throw std::runtime_error(std::string("cannot load the picture module ") + FlacPictureModule +
                             " (" + failure + ")");
}

inline TFlacPictureFunction* LoadFlacPictureFunction(const std::vector<std::string>& folders) {
    return LoadPictureModuleFunction<TFlacPictureFunction>(folders, FlacPictureSymbol);
}
