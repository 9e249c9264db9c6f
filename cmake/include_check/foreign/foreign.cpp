// Another component's internal header.
#include "develop/settings.h"
#include "meta/internal/file_reads.h"
