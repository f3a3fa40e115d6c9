// The picture module of tunoractl (see CtlPicture.h): QtGui's image codecs behind one function.
#include "gui/cd/RipPicture.h"
#include "tools/CtlPicture.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void
TunoraFlacPictureOfBitmap(const std::string& bmp, TFlacPicture& picture) {
    picture = FlacPictureOfBitmap(bmp);
}

// The exported function has the type tunoractl calls it through.
static_assert(std::is_same_v<decltype(TunoraFlacPictureOfBitmap), TFlacPictureFunction>);
