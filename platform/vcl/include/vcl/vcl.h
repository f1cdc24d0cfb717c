// The whole class library.
#pragma once

#include "vcl/classes.h"
#include "vcl/controls.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"
