// What the load-time check must find: a thread_local variable.
thread_local int* PxOffendingThreadLocal = nullptr;
int* PxReadOffendingThreadLocal() { return PxOffendingThreadLocal; }
