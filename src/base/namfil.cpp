#include "base/namfil.h"

#include <unistd.h>

Cnamfil::~Cnamfil() {
    if (fh >= 0) ::close(fh);
}
