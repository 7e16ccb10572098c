// What the load-time check must find: a global object with a constructor and destructor.
#include <string>
std::wstring PxOffendingGlobal = L"runs at load";
