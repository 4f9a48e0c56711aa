/*
 * Declares High for low.cpp, which calls it across directories.
 */
#pragma once

int High();
