#pragma once
// Marks what the shared platform runtime exports. The runtime is one per process: a host
// and every module it loads call these functions in the same library, so memory, strings,
// registered class objects and the services behind them are shared, not copied.
#define TMV_RUNTIME_API __attribute__((visibility("default")))
