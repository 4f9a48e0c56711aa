let o = {a, [k]: v, get g() { return 1 }, ...rest};
class A extends B.C { #p = 1; static async m() { super.m(); } }
