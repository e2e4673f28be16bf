// LoadPictures: resources in a static library are registered by hand, or the linker drops them.
#include "Pictures.h"

#include <QtGlobal>

void LoadPictures()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    static_cast<void>(loaded);
}
