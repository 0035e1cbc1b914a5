#include "lib/run.hpp"

int main() { harmoloom::run(); }
