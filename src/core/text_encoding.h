// The current components' text, encoding and hashing helpers in one include.
#pragma once

#include "core/base64.h"
#include "core/hashing.h"
#include "core/hex_encoding.h"
#include "core/text_conversion.h"
#include "core/text_split.h"
#include "core/url_encoding.h"
