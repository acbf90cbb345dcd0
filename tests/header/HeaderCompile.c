/* Compiled alone with every warning as an error, as each C standard from C89 and each C++
 * standard from C++98 (as C++ through -x c++): the public header must stay clean for all. */
#include "TessaraLog.h"
#include "TessaraLog.h"

#if TSLOG_VERSION_NUMBER < 0x03100000 || TSLOG_VERSION_MAJOR != 3
#error the version macros must be usable by the preprocessor
#endif

int main(void)
{
    const char* name = TSLog_ResultName(TSLOG_RESULT_NO_REPLY);
    uint32_t id = TSLOG_SETTING_LOG_DIRECTORY;
    return name[0] == 'T' && id == 2u && RESULT_OK == TSLOG_RESULT_OK ? 0 : 1;
}
