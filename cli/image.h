// vl-dren's pictures come from the picture-file layer.
#pragma once

#include "picture/formats.h"
#include "picture/picture.h"
