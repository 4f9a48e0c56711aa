var a = 1, b = [1, , 3];
function f(x, {y = 2}, ...r) { return x ?? y; }
