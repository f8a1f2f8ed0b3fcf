#include "program/stand_ins.hpp"
