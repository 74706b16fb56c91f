#include "platform.h"

char directoryListSeparator() {
#if defined(_WIN32)
    return ';';
#else
    return ':';
#endif
}
