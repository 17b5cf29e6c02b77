#include "LinuxIoctl.h"
