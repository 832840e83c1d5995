// (cases below)
