package  p
func g( a,b int )int{
if a>b{return a}else{return b}
}
