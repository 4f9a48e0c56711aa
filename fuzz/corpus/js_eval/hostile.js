var a = []; while (true) { var o = {}; o.self = o; a.push(o); }
