#pragma once
// Row formats of five-column tables (the eFuse layout printer), and the product keys.
#include <QString>

#include "productkeys.h"

static const QString COL_FORMAT_PARAMETER_TITLE_5 = "%1\t%2\t%3\t\t\t\t%4\t\t%5\r\n";
static const QString COL_FORMAT_PARAMETER_VALUE_5 = "%1\t%2\t%3\t%4\t%5\r\n";
