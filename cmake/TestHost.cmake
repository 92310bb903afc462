# The VST3 test host (see tools/).
