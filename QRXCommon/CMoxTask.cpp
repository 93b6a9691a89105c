/*
 * Defines the task's virtual destructor out of line; it releases nothing.
 */
#include "CMoxTask.h"

CMoxTask::~CMoxTask()
{
}
