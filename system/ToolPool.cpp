#include "system/ToolPool.h"

QThreadPool *ToolPool::instance()
{
    // Never destroyed: its destructor would wait for a tool still running.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}
