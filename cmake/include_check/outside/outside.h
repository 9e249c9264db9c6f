// Reaching out of the folder into another component's internals.
#include "../meta/internal/file_reads.h"
