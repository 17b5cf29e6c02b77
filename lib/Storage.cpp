#include "Qorlib.h"
