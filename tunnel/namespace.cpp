namespace tunnel {}
