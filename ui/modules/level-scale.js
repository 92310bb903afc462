// The decibel scale that every level display on the page shares: the plug-in's meter readings
// never go below -60 dB, and 0 dB is full scale.

export const LEVEL_FLOOR_DB = -60;
export const LEVEL_RANGE_DB = 60;
