// The whole utility library in one include.
#pragma once
#include "qivutils/CRC16.h"
#include "qivutils/DebugSettings.h"
#include "qivutils/Formats.h"
#include "qivutils/Logging.h"
#include "qivutils/MessagePopup.h"
#include "qivutils/Paths.h"
#include "qivutils/QivArray.h"
#include "qivutils/QivString.h"
#include "qivutils/Xlate.h"
