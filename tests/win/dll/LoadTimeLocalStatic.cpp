// What the load-time check must find: a function-local static whose destructor runs at unload.
#include <map>
std::map<int, int>& PxOffendingLocalStatic()
{
    static std::map<int, int> table;
    return table;
}
