# The lines of a log read from standard input one by one; those of errors counted.
fconfigure stdin -encoding utf-8 -translation lf
set errors 0
while {[gets stdin line] >= 0} {
    if {[string first ERROR $line] >= 0} {
        incr errors
    }
}
puts $errors
