var m = new Map(); m.set("a", [1, 2]); var s = JSON.stringify({x: [1, "b", null]});
[3, 1, 2].sort(function (a, b) { return a - b; }).join("-") + s.replace(/b/g, "c") + m.get("a").length;
class A { constructor(x) { this.x = x; } get y() { return this.x * 2; } }
var {x, y = 3} = new A(4); Promise.resolve(1).then(function (v) { return v + 1; });
