#include <gtest/gtest.h>
#include "vcl/vcl.h"
