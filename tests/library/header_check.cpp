#include "trelk.h"
