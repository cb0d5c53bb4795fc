// Random and polar starting configurations.
#include "sphere/configurations.h"

#include "sphere/uniS2.h"

void uniS2::randomConfiguration() {}
void uniS2::polarConfiguration() {}
